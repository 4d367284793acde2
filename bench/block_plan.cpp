// The block plan's cost and size on one file, outside the build: the file cut into blocks of
// B MiB, each primed with up to P MiB before it (TP for a block that looks like text), encoded
// by liblzma as the build encodes them, K blocks at once; prints the stream's bytes, the wall
// and CPU seconds and the peak memory. The file is a payload's files one after the other in
// the build's order (bench/payloads.py DIR --concatenate).
//
//   block_plan_bench FILE B P TP NICE K [LEVEL [TEXT_NICE [DEPTH]]]
#include <lzma.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include <sys/resource.h>
static bool Text(const uint8_t* d,size_t n){size_t c=0;for(size_t i=0;i<n;i++){uint8_t x=d[i];c+=x<0x20&&(x<9||x>13);}return c*16<n;}
int main(int argc,char**argv){
  FILE*f=fopen(argv[1],"rb");std::vector<uint8_t> in;{fseek(f,0,2);in.resize(ftell(f));fseek(f,0,0);if(fread(in.data(),1,in.size(),f)!=in.size()){puts("short read");return 1;}}
  double B=atof(argv[2]),P=atof(argv[3]),TP=atof(argv[4]);int nice=atoi(argv[5]);int K=atoi(argv[6]);
  int level=argc>7?atoi(argv[7]):6; int tnice=argc>8?atoi(argv[8]):273; int depth=argc>9?atoi(argv[9]):0;
  size_t bs=size_t(B*1048576),ps=size_t(P*1048576),tps=size_t(TP*1048576);
  size_t nb=(in.size()+bs-1)/bs; std::vector<size_t> out(nb);std::atomic<size_t> next{0};
  auto t0=std::chrono::steady_clock::now();
  auto work=[&]{for(;;){size_t i=next++;if(i>=nb)return;size_t at=i*bs,n=std::min(bs,in.size()-at);
    lzma_options_lzma o;lzma_lzma_preset(&o,level);size_t p=std::min(ps,at);
    if(Text(&in[at],n)){o.lc=4;o.lp=0;o.pb=0;o.nice_len=tnice;p=std::min(p,tps);}else{o.pb=1;if(nice)o.nice_len=nice;}
    if(depth)o.depth=depth;
    o.dict_size=std::max<size_t>(4096,std::min(in.size(),p+n));o.preset_dict=p?&in[at-p]:nullptr;o.preset_dict_size=p;
    lzma_filter fl[2]={{LZMA_FILTER_LZMA2,&o},{LZMA_VLI_UNKNOWN,nullptr}};
    std::vector<uint8_t> b(n+n/2+65536);size_t w=0;if(lzma_raw_buffer_encode(fl,nullptr,&in[at],n,b.data(),&w,b.size())!=LZMA_OK){puts("fail");exit(1);}out[i]=w-1;}};
  std::vector<std::thread> th;for(int k=0;k<K;k++)th.emplace_back(work);for(auto&t:th)t.join();
  double wall=std::chrono::duration<double>(std::chrono::steady_clock::now()-t0).count();
  rusage ru;getrusage(RUSAGE_SELF,&ru);double cpu=ru.ru_utime.tv_sec+ru.ru_utime.tv_usec/1e6+ru.ru_stime.tv_sec+ru.ru_stime.tv_usec/1e6;
  size_t tot=1;for(auto x:out)tot+=x;printf("%s B=%g P=%g TP=%g nice=%d K=%d L=%d tn=%d d=%d: %zu bytes, %zu blocks, wall %.2f cpu %.2f maxrss %ld MiB\n",argv[1],B,P,TP,nice,K,level,tnice,depth,tot,nb,wall,cpu,ru.ru_maxrss/1024);}
